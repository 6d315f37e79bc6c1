side=client port=15653 cmd=iperf3 -c 127.0.0.1 -p 15653 -i 1 --forceflush -u --get-server-output -b 1M -l 1272 -t 3
exit=0
